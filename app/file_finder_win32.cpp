// file_finder_win32.cpp: not written yet.
