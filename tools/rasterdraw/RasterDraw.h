#pragma once
// The rasterdraw command interpreter: image files described, or a canvas drawn by commands.
#include <iosfwd>
#include <string>
#include <vector>

// Runs rasterdraw with its arguments (the program name left out); returns the exit code: 0, 1 when a file
// is not an image or cannot be read or written, 2 for a usage fault or an unknown or malformed command.
int runRasterDraw(const std::vector<std::string>& iArgs, std::ostream& oOut, std::ostream& oErr);
