// Overlay scene editor: served with the page but not loaded by it yet.
"use strict";
