// Whether a program file runs, found by the file itself: a program of the same name elsewhere is
// another program, and the file started by any spelling (a short one, another drive, a link) is this one.
#pragma once

#include <string>

namespace installer {

// Whether a running process's program file is the file at path. When that file cannot be read, any
// process whose program has its name counts; so does one of that name whose own file cannot be read.
bool ProgramFileRuns(const std::wstring& path);

}  // namespace installer
