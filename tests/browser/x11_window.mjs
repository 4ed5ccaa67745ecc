// The program's top-level window under Xvfb, found by its _NET_WM_NAME, read
// as bytes, so that the locale plays no part. xdotool's --name reads WM_NAME
// only, and GTK fills WM_NAME only with what the locale's encoding can hold:
// outside a UTF-8 locale the title, with its dash, leaves WM_NAME unset.
import { execFileSync } from "node:child_process";

const x = (program, args) => execFileSync(program, args, { encoding: "utf8", timeout: 15000 });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A window's _NET_WM_NAME: its type and its text (UTF-8), or null when the
// window has none (or is gone).
export function netWmName(win) {
  let out;
  try {
    out = x("xprop", ["-id", String(win), "-f", "_NET_WM_NAME", "8x", "_NET_WM_NAME"]);
  } catch {
    return null;
  }
  const m = /^_NET_WM_NAME\(([A-Z0-9_]+)\) = (0x[0-9a-f]+(?:, 0x[0-9a-f]+)*)$/m.exec(out);
  if (!m) return null;
  return { type: m[1], text: Buffer.from(m[2].split(", ").map((b) => Number(b))).toString("utf8") };
}

function viewable(win) {
  try {
    return /Map State: IsViewable/.test(x("xwininfo", ["-id", String(win)]));
  } catch {
    return false;
  }
}

// The visible top-level windows whose _NET_WM_NAME ends with `suffix`, by
// decimal id (as xdotool gives them); waits until there is at least one.
export async function findWindows(suffix, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const tree = x("xwininfo", ["-root", "-children", "-int"]);
    const ids = [...tree.matchAll(/^\s+(\d+) /gm)].map((m) => m[1]);
    const found = ids.filter((id) => netWmName(id)?.text.endsWith(suffix) && viewable(id));
    if (found.length) return found;
    if (Date.now() > end) throw new Error(`no visible window whose _NET_WM_NAME ends with "${suffix}"`);
    await sleep(100);
  }
}
