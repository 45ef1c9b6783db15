// ---- Build-time addresses (scheme and host, no trailing "/").
const API_BASE = "@API_BASE@";
const SITE_BASE = "@SITE_BASE@";
const SIGNIN_BASE = "@SIGNIN_BASE@";
const LIVE_BASE = "@LIVE_BASE@";
const STATIC_DATA_BASE = "@STATIC_DATA_BASE@";
const BUILD_GUIDE_BASE = "@BUILD_GUIDE_BASE@";

const KEY_THEME = "vostel_connector_theme";
const KEY_REQUIRE_CODE = "vostel_connector_require_code";
const KEY_REPLAYS = "vostel_connector_replays";
const KEY_ACK = "vostel_connector_ack";
const KEY_OPEN_WITH_LEAGUE = "vostel_connector_open_with_league";
const KEY_OVERLAY = "vostel_connector_overlay";
const KEY_OVERLAY_KEY = "vostel_connector_overlay_key";

const POLL_FAST = 100;
const POLL_NORMAL = 200;
const LCU_FAIL_THRESHOLD = 2;
const BUSY_PHASES = ["champselect", "matchmaking", "readycheck", "inprogress", "gamestart"];
const SURFACE_PHASES = ["champselect", "inprogress"];
const IN_GAME_PHASES = ["inprogress", "gamestart", "waitingforstats", "preendofgame"];
const PHASE_DISPLAY = {
  Lobby: "In Lobby", Matchmaking: "In Queue", ReadyCheck: "Match Found", ChampSelect: "Champ Select",
  GameStart: "Loading", InProgress: "In Game", WaitingForStats: "Post Game", PreEndOfGame: "Post Game",
  EndOfGame: "End of Game", Reconnect: "Disconnected", Rehearsal: "Rehearsal",
};
const CS_PHASE_DISPLAY = { PLANNING: "Declaring intent", BAN_PICK: "Bans & Picks", FINALIZATION: "Locked in" };

const DETECT_COOLDOWN_MS = 3000;
const HEARTBEAT_MS = 3000;
const REFRESH_DELAY_MS = 30000;
const REFRESH_COOLDOWN_MS = 900000;
const REFRESH_TIMEOUT_MS = 15000;
const SYNC_LABEL_MS = 1000;

const CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const CODE_LENGTH = 6;
const THEME_ORDER = ["system", "dark", "light"];
const THEME_OPT_WIDTH = 26;
