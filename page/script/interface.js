"use strict";

// ---- Shell interface, taken first. The hotkey and start-at-login parts are optional so a
// plugin that failed to load cannot stop the page here.
const VOSTEL = window.__VOSTEL__;
const invoke = VOSTEL.core.invoke;
const getCurrentWindow = VOSTEL.window.getCurrentWindow;
const PhysicalPosition = VOSTEL.window.PhysicalPosition;
const updaterCheck = VOSTEL.updater.check;
const relaunchApp = VOSTEL.process.relaunch;
const getAppVersion = VOSTEL.app.getVersion;
const globalShortcut = VOSTEL.globalShortcut || null;
const autostart = VOSTEL.autostart || null;
