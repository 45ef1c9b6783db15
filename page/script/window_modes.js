// ---- Window modes: maximized live view, surfacing for the game, opening with League.
// Placeholders until the window modes are built; the page calls them where they belong.
function setMaximized(_on) {}
function surfaceIfBuried() {}
function openForLeague() {}
