#include "summary/tally.hpp"

#include <gtest/gtest.h>
