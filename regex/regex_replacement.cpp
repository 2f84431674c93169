// regex_replacement.cpp: not written yet.
