// main.cpp: not written yet.
