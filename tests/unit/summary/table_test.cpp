#include "summary/table.hpp"

#include <gtest/gtest.h>
