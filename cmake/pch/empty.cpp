// The precompiled header targets need one unit of their own.
