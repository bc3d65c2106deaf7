#pragma once
// Rolling playback: more streams than one page of panes shows, moved one page on at every step.
// The live-view container, the single-device view and the main window's own split view all roll
// by these rules.

namespace center {

// Whether `used` panes (the highest pane in use + 1) fit on one page of `per_page` panes, so
// there is nothing to roll.
constexpr bool RollingFits(int used, int per_page) { return per_page >= used; }

// Where a stream on `pane` moves at one step when `used` panes are in use and a page has
// `per_page` of them. With fewer than two pages in use the streams shift back by a page,
// wrapping round the used panes; with two pages or more each moves a page on, modulo the used
// panes. A pane outside 0..used-1, or a plan that fits one page, stays where it is.
constexpr int RolledPane(int pane, int used, int per_page) {
  if (per_page <= 0 || RollingFits(used, per_page) || pane < 0 || pane >= used) return pane;
  if (used >= 2 * per_page) return (pane + per_page) % used;
  return pane < per_page ? pane + used - per_page : pane - per_page;
}

}  // namespace center
