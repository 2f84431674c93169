// text_string.cpp: not written yet.
