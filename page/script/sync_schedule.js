// ---- Background sync schedule. Placeholders until the schedule is built.
function gamesSyncSoon() {}
function startPastRanks() {}
function startGamesSync() {}
