// text_string_pattern.cpp: not written yet.
