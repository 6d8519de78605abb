// The figures as one plain paragraph that a paper's methods section can
// take as it stands: the rows, the checks against labels, the method of
// correction with its assumption and reference, and the shares. Its numbers
// are rounded as the table rounds them. Pure.
#pragma once

#include <string>

#include "summary/tally.hpp"

// One paragraph, ending in "\n", without line breaks inside it.
std::string methodsParagraph(const Summary& summary);
