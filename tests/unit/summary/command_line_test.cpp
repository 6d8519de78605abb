#include "summary/command_line.hpp"

#include <gtest/gtest.h>
