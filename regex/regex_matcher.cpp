// regex_matcher.cpp: not written yet.
