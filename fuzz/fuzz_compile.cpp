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
    if (compiled && regex.CompiledProgram().Size() != model.programSize) {
        FuzzFail("programSize differs from the grammar's count", pattern);
    }
    if (compiled) {
        regex.Execute(pattern.c_str());  // the program must also run
        Regex sized;
        sized.SetOnePassLimit(0);
        if (sized.Compile(pattern.c_str()) == nullptr ||
            sized.CompiledProgram().Size() != regex.CompiledProgram().Size() ||
            std::memcmp(sized.CompiledProgram().Bytes(), regex.CompiledProgram().Bytes(),
                        static_cast<size_t>(regex.CompiledProgram().Size())) != 0 ||
            sized.CompiledProgram().MinLength() != regex.CompiledProgram().MinLength() ||
            sized.CompiledProgram().MaxLength() != regex.CompiledProgram().MaxLength() ||
            sized.CompiledProgram().EndLength() != regex.CompiledProgram().EndLength() ||
            sized.CompiledProgram().RequiredLength() != regex.CompiledProgram().RequiredLength() ||
            (sized.CompiledProgram().EndText() == nullptr) !=
                (regex.CompiledProgram().EndText() == nullptr) ||
            (regex.CompiledProgram().EndText() != nullptr &&
             sized.CompiledProgram().EndText() -
                     reinterpret_cast<const char*>(sized.CompiledProgram().Bytes()) !=
                 regex.CompiledProgram().EndText() -
                     reinterpret_cast<const char*>(regex.CompiledProgram().Bytes()))) {
            FuzzFail("a compile that sizes first writes another program or other facts", pattern);
        }
    }
    return 0;
}
