#pragma once

// The XKEYBOARD binding of libxcb names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
