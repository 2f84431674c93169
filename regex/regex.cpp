// regex.cpp: not written yet.
