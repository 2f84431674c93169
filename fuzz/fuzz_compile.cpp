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
    if (compiled && regex.CompiledProgram().size != model.programSize) {
        FuzzFail("programSize differs from the grammar's count", pattern);
    }
    if (compiled) {
        regex.Execute(pattern.c_str());  // the program must also run
        Regex sized;
        sized.SetOnePassLimit(0);
        if (sized.Compile(pattern.c_str()) == nullptr ||
            sized.CompiledProgram().size != regex.CompiledProgram().size ||
            std::memcmp(sized.CompiledProgram().bytes, regex.CompiledProgram().bytes,
                        static_cast<size_t>(regex.CompiledProgram().size)) != 0 ||
            sized.CompiledProgram().minLength != regex.CompiledProgram().minLength ||
            sized.CompiledProgram().maxLength != regex.CompiledProgram().maxLength ||
            sized.CompiledProgram().endLength != regex.CompiledProgram().endLength ||
            sized.CompiledProgram().requiredLength != regex.CompiledProgram().requiredLength ||
            (sized.CompiledProgram().endText == nullptr) !=
                (regex.CompiledProgram().endText == nullptr) ||
            (regex.CompiledProgram().endText != nullptr &&
             sized.CompiledProgram().endText -
                     reinterpret_cast<const char*>(sized.CompiledProgram().bytes) !=
                 regex.CompiledProgram().endText -
                     reinterpret_cast<const char*>(regex.CompiledProgram().bytes))) {
            FuzzFail("a compile that sizes first writes another program or other facts", pattern);
        }
    }
    return 0;
}
