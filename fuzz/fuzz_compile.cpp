// fuzz_compile.cpp -- Compile on any bytes: it must not crash, and it must accept exactly the
// patterns that the grammar reader of tests/support/pcre2_reference.h accepts, with the program
// size that reader counts; a compile in one pass and one that sizes first must write the same
// program and the same facts. Corpus: fuzz/corpus/compile/; run by scripts/test-fuzz.sh.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "pcre2_reference.h"
#include "regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string pattern = FuzzField(data, size, 0);
    const Pcre2Translation model = TranslateToPcre2(pattern);
    Regex regex;
    // A first, valid program, so that the compile under test also replaces one.
    if (regex.Compile("(a|b)*c") == nullptr) {
        FuzzFail("Compile refuses '(a|b)*c'", pattern);
    }
    const bool compiled = regex.Compile(pattern.c_str()) != nullptr;
    if (compiled != (model.verdict == Grammar::kValid)) {
        FuzzFail(compiled ? "Compile accepts a pattern the grammar refuses"
                          : "Compile refuses a pattern the grammar accepts",
                 pattern + "\ngrammar: " + GrammarName(model.verdict));
    }
    if (compiled && regex.programSize != model.programSize) {
        FuzzFail("programSize differs from the grammar's count", pattern);
    }
    if (compiled) {
        regex.Execute(pattern.c_str());  // the program must also run
        Regex sized;
        sized.SetOnePassLimit(0);
        if (sized.Compile(pattern.c_str()) == nullptr || sized.programSize != regex.programSize ||
            std::memcmp(sized.program, regex.program, static_cast<size_t>(regex.programSize)) !=
                0 ||
            sized.minLength != regex.minLength || sized.maxLength != regex.maxLength ||
            sized.endLength != regex.endLength || sized.requiredLength != regex.requiredLength ||
            (sized.endText == nullptr) != (regex.endText == nullptr) ||
            (regex.endText != nullptr &&
             sized.endText - reinterpret_cast<const char*>(sized.program) !=
                 regex.endText - reinterpret_cast<const char*>(regex.program))) {
            FuzzFail("a compile that sizes first writes another program or other facts", pattern);
        }
    }
    return 0;
}
