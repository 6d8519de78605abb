#include "summary/result_reader.hpp"

#include <gtest/gtest.h>
