// Rows of cells as a plain-text table: each column as wide as its widest
// cell on a terminal (wide characters take two columns), two blanks between
// columns, no blanks at the ends of lines. Pure.
#pragma once

#include <span>
#include <string>
#include <vector>

enum class Align { Left, Right };

// Every line ends in "\n"; a row may have fewer cells than `aligns`.
std::string alignedRows(const std::vector<std::vector<std::string>>& rows,
                        std::span<const Align> aligns);
