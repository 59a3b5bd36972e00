// Filled in by the tests of the multi-view body.
