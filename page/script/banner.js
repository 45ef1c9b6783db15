// ---- Champion banner, builds and enemy board. Until they are built, the banner and its boxes stay
// hidden outside champ select and the game.
function updateChampPickedBanner(phase, state) {
  const inChamp = phase === "ChampSelect" && state && state.data;
  const inGame = phase === "InProgress" && state && state.data;
  if (!inChamp && !inGame) {
    setShown($("champ-picked-banner"), false);
    setShown($("item-strip"), false);
    setShown($("enemy-board"), false);
    setShown($("my-build"), false);
    setShown($("idle-hint"), true);
  }
}
