// regex_compiler.cpp: not written yet.
