#include "summary/svg_chart.hpp"

#include <gtest/gtest.h>
