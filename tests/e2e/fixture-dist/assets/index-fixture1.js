// Test fixture interface: marks the page as loaded by a module script.
document.getElementById("root").dataset.loaded = "module";
window.__fixtureLoaded = true;
