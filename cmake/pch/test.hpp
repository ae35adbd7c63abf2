// The desktop set and GoogleTest, for the test programs. GoogleMock stays out, as
// no test uses it: every unit built on this header would instantiate its inline
// code's templates again (OrvanePrecompiled.cmake).
#pragma once

#include "desktop.hpp"

#include <gtest/gtest.h>
