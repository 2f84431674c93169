// fuzz_replace.cpp -- TextString::ReplacePattern with a pattern, a replace expression and a text
// (input fields 0, 1 and 2): it must end, leave a well-formed string, and give what the
// PCRE2-based model of tests/text_replace_model.h gives. Corpus: fuzz/corpus/replace/; run by
// scripts/test-fuzz.sh.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "text_replace_model.h"
#include "text_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string pattern = FuzzField(data, size, 0);
    const std::string replacement = FuzzField(data, size, 1);
    const std::string text = FuzzField(data, size, 2);
    TextString string(text.c_str());
    if (string.data == nullptr) {
        return 0;
    }
    const int32_t count = string.ReplacePattern(pattern.c_str(), replacement.c_str());
    const std::string detail =
        "pattern: " + pattern + "\nreplacement: " + replacement + "\ntext: " + text;
    if (string.data == nullptr || string.length < 0 || string.length > string.capacity ||
        string.data[string.length] != 0 ||
        std::strlen(string.data) != static_cast<size_t>(string.length)) {
        FuzzFail("the string is not well formed after ReplacePattern", detail);
    }
    if (count < 0 || (count == 0 && text != string.data)) {
        FuzzFail("the count does not fit the result", detail);
    }
    int modelCount = 0;
    bool gaveUp = false;  // PCRE2, under the model, reached its match limit: nothing to compare
    const std::string expected =
        model::Replace(text, pattern.c_str(), replacement.c_str(), -1, &modelCount, &gaveUp);
    if (gaveUp) {
        return 0;
    }
    if (expected != string.data || modelCount != count) {
        FuzzFail("ReplacePattern differs from the model",
                 detail + "\ngot: " + string.data + " (" + std::to_string(count) +
                     ")\nmodel: " + expected + " (" + std::to_string(modelCount) + ")");
    }
    return 0;
}
