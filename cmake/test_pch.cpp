// The source of the precompiled headers that the test programs share.
