// GIF89a encoder for overlay exports: served with the page but not loaded by it yet.
"use strict";
