// rename_walk.cpp: not written yet.
