// The toolbar's built-in images: cut, copy, paste, undo, redo, delete, new,
// open, save, print preview, properties, help, find, replace and print,
// drawn on 16 x 16 pixels (the large set is the same drawing doubled in
// place to 24 x 24).
#include "cc_internal.h"

namespace orb::ui {

namespace {

// One row of text per pixel row; '.' is transparent (magenta).
const char* const kImages[15][16] = {
    {// cut
     "................", "....k.....k.....", "....k.....k.....", "....k.....k.....", ".....k...k......",
     ".....k...k......", "......k.k.......", ".......k........", "......k.k.......", "....bbb.bbb.....",
     "...b..b.b..b....", "...b..b.b..b....", "...b..b.b..b....", "....bb...bb.....", "................",
     "................"},
    {// copy
     "kkkkkk..........", "kwwwwkk.........", "kwkkwkwk........", "kwwwwkkkkkkk....", "kwkkkkwwwwkkk...",
     "kwwwwkwkkwkwkk..", "kwkkkkwwwwkkkkk.", "kwwwwkwkkkkwwwk.", "kkkkkkwwwwwwwwk.", ".....kwkkkkkkwk.",
     ".....kwwwwwwwwk.", ".....kwkkkkkkwk.", ".....kwwwwwwwwk.", ".....kkkkkkkkkk.", "................",
     "................"},
    {// paste
     "....kkkk........", ".kkkyyyykkk.....", "kdddkkkkdddk....", "kddddddddddk....", "kdddkkkkkkkkkk..",
     "kdddkwwwwwwwkwk.", "kdddkwkkkkkwkwwk", "kdddkwwwwwwwkkkk", "kdddkwkkkkkwwwwk", "kdddkwwwwwwwwwwk",
     "kdddkwkkkkkkkkwk", ".kkkkwwwwwwwwwwk", "....kwkkkkkkkkwk", "....kwwwwwwwwwwk", "....kkkkkkkkkkkk",
     "................"},
    {// undo
     "................", "................", "................", "...b............", "..bb............",
     ".bbbbbbbbb......", "bbbbbbbbbbb.....", ".bbb......bb....", "..bb.......bb...", "...b.......bb...",
     "...........bb...", "..........bb....", ".........bb.....", "................", "................",
     "................"},
    {// redo
     "................", "................", "................", "............b...", "............bb..",
     "......bbbbbbbbb.", ".....bbbbbbbbbbb", "....bb......bbb.", "...bb.......bb..", "...bb.......b...",
     "...bb...........", "....bb..........", ".....bb.........", "................", "................",
     "................"},
    {// delete
     "................", ".rr.........rr..", ".rrr.......rrr..", "..rrr.....rrr...", "...rrr...rrr....",
     "....rrr.rrr.....", ".....rrrrr......", "......rrr.......", ".....rrrrr......", "....rrr.rrr.....",
     "...rrr...rrr....", "..rrr.....rrr...", ".rrr.......rrr..", ".rr.........rr..", "................",
     "................"},
    {// new
     "..kkkkkkk.......", "..kwwwwwkk......", "..kwwwwwkwk.....", "..kwwwwwkkkk....", "..kwwwwwwwwk....",
     "..kwwwwwwwwk....", "..kwwwwwwwwk....", "..kwwwwwwwwk....", "..kwwwwwwwwk....", "..kwwwwwwwwk....",
     "..kwwwwwwwwk....", "..kwwwwwwwwk....", "..kwwwwwwwwk....", "..kkkkkkkkkk....", "................",
     "................"},
    {// open
     "................", ".........kkk....", "........k...k.k.", ".............kk.", ".kkk.........kkk",
     "kyyykkkkkkk.....", "kywyyyyyyyk.....", "kwyyyyyyyyk.....", "kyyykkkkkkkkkk..", "kyykdddddddddk..",
     "kykdddddddddk...", "kkdddddddddk....", "kkkkkkkkkkk.....", "................", "................",
     "................"},
    {// save
     "kkkkkkkkkkkkkkk.", "knkwwwwwwwwwknk.", "knkwwwwwwwwwknk.", "knkwwwwwwwwwknk.", "knkwwwwwwwwwknk.",
     "knnkkkkkkkkknnk.", "knnnnnnnnnnnnnk.", "knnnkkkkkkknnnk.", "knnnkwwkkkknnnk.", "knnnkwwkkkknnnk.",
     "knnnkwwkkkknnnk.", ".kkkkkkkkkkkkkk.", "................", "................", "................",
     "................"},
    {// print preview
     "kkkkkkkkk.......", "kwwwwwwwk.......", "kwkkkkkwk.......", "kwwwwwwwk.......", "kwkkkkkwkkkk....",
     "kwwwwwkk....k...", "kwkkkk.k.bb..k..", "kwwwwwk.b..b.k..", "kwkkkwk.b..b.k..", "kwwwwwk..bb.k...",
     "kkkkkkkk....kk..", "........kkkk.kk.", "..............kk", "...............k", "................",
     "................"},
    {// properties
     "................", "..kkkkkkkkkkkk..", "..kwwwwwwwwwwk..", "..kwkkwkkkkwwk..", "..kwwwwwwwwwwk..",
     "..kwkkwkkkkkwk..", "..kwwwwwwwwwwk..", "..kwkkwkkkwwwk..", "..kwwwwwwwwwwk..", "..kwkkwkkkkwwk..",
     "..kwwwwwwwwwwk..", "..kkkkkkkkkkkk..", "................", "................", "................",
     "................"},
    {// help
     "................", "......bbbb......", ".....bb..bb.....", ".....bb..bb.....", ".........bb.....",
     "........bb......", ".......bb.......", ".......bb.......", ".......bb.......", "................",
     ".......bb.......", ".......bb.......", "................", "................", "................",
     "................"},
    {// find
     "................", "..kkkk....kkkk..", ".kddddk..kddddk.", ".kwwddk..kwwddk.", ".kwddddkkddddk..",
     ".kddddddddddddk.", "kdddddkddkdddddk", "kwwwwdk..kwwwwdk", "kwdddk....kdddk.", "kdddk......kddk.",
     ".kkk........kk..", "................", "................", "................", "................",
     "................"},
    {// replace
     "kkkk............", "kwwk.kkk........", "kwwk.kwk........", "kkkkkkkk........", ".....kwk.....b..",
     ".....kkk.....bb.", "..........bbbbbb", ".............bb.", ".............b..", "........kkkk....",
     "........kwwk.kkk", "........kwwk.kwk", "........kkkkkkkk", ".............kwk", ".............kkk",
     "................"},
    {// print
     "................", "....kkkkkkkk....", "....kwwwwwwk....", "....kwkkkkwk....", "....kwwwwwwk....",
     "..kkkkkkkkkkkk..", ".kggggggggggggk.", ".kggggggggGGggk.", ".kggggggggggggk.", ".kkkkkkkkkkkkkk.",
     ".kgkwwwwwwwwkgk.", "...kwkkkkkkwk...", "...kwwwwwwwwk...", "...kkkkkkkkkk...", "................",
     "................"},
};

std::uint32_t PaletteColor(char c) {
  switch (c) {
    case 'k': return 0x000000;
    case 'w': return 0xFFFFFF;
    case 'g': return 0xC0C0C0;
    case 'd': return 0x808080;
    case 'y': return 0xFFFF00;
    case 'b': return 0x0000FF;
    case 'n': return 0x000080;
    case 'r': return 0xFF0000;
    case 'G': return 0x00FF00;
    default: return 0xFF00FF;  // transparent
  }
}

}  // namespace

HBITMAP StandardToolbarBitmap(bool large) {
  int size = large ? 24 : 16;
  auto b = NewBitmap(size * 15, size, false);
  for (int i = 0; i < 15; ++i)
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        int sx = x * 16 / size, sy = y * 16 / size;
        b->at(i * size + x, y) = PaletteColor(kImages[i][sy][sx]);
      }
  return static_cast<HBITMAP>(InsertGdi(b));
}

}  // namespace orb::ui
