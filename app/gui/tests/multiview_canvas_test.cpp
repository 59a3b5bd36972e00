// Filled in by the tests of the multi-view multiview_canvas.
