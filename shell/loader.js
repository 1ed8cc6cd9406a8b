// Loader page script (placeholder until the loader page is written).
"use strict";
