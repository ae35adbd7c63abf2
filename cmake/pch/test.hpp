// The desktop set and GoogleTest, for the test programs.
#pragma once

#include "desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
