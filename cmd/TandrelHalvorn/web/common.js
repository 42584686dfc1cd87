"use strict";
window.addEventListener("error", function (e) {
  if (window.halvornPing) window.halvornPing("error: " + e.message);
});
