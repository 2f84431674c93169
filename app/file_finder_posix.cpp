// file_finder_posix.cpp: not written yet.
