// The decoders against an independent decoder, tshark: the fields both show
// must agree. Shared by the comparisons of every protocol family.
#pragma once

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "decode/testing/corpus.h"
#include "decode_fixture.h"

using Frame = std::vector<BYTE>;

bool HaveTshark();

// Runs tshark -n over a capture of the frames of a link type (with its
// preferences) and returns per frame the text of each field: its first
// occurrence, or with allOccurrences every occurrence joined by commas.
std::vector<std::vector<std::string>> TsharkColumns(const std::vector<CorpusFrame>& frames, DWORD linkType,
                                                    const std::vector<std::string>& fields,
                                                    const std::vector<std::string>& preferences = {},
                                                    bool allOccurrences = false);

// ---------------------------------------------------------------------------
// Corpus comparisons: every frame of a corpus file and cut copies of it, each
// field with all its values.

using FieldValues = std::map<std::string, std::vector<std::string>>;

// Decodes the corpus (as the protocol code when given, else each frame's
// own), extracts our fields from the lines, brings tshark's row into the
// same form and compares: a complete frame must show the same fields on
// both sides, a cut one is compared where both decode something.
void CheckAgainstTshark(const char* corpus, DWORD linkType, const std::vector<std::string>& fields,
                        const std::function<void(const FieldValues&, FieldValues&)>& normalise,
                        const std::function<FieldValues(const std::vector<std::string>&)>& extract, BYTE code = 0);

std::vector<std::string> Split(const std::string& text, char separator);
// Value of a "NNh (Reserved)" or "NNh (Unknown)" text, or of a name in a
// list; "?" and the text when neither.
std::string Coded(const std::string& text, const std::map<std::string, int>& names);
// Code of a name in a name table; 0xFFFFFFFF when it has none.
DWORD CodeOf(PairTable table, const std::string& name);

// Bytes and characters of a dump that starts at a column of a line and may
// go on over the following rows.
struct Dump {
  std::string hex;    // lower-case digits without blanks
  std::string chars;  // the character part
};
Dump ReadDump(const std::vector<std::string>& lines, size_t index, size_t column);
size_t Indent(const std::string& line);

// ---------------------------------------------------------------------------
// Frame tables: frames written in the test, one value per field.

using FieldRow = std::map<std::string, std::string>;

std::vector<FieldRow> RunTshark(const std::vector<Frame>& frames, DWORD linkType, const std::vector<std::string>& names,
                                const std::vector<std::string>& preferences = {}, bool allOccurrences = false);
// tshark's numbers in decimal, but for the address fields ("" stays "").
void Normalise(std::vector<FieldRow>& rows);
// Compares the fields of ours with tshark's, key by key, for every frame;
// each frame of ours must have some.
void CompareRows(const std::vector<FieldRow>& theirs, const std::vector<FieldRow>& ours);

std::string Joined(const std::vector<std::string>& lines, char separator);
// The first match of a pattern in our text, group by group.
bool Find(const std::string& text, const std::string& pattern, std::smatch& m);
std::string Dec(const std::string& digits, int base = 10);
Frame H(const std::string& hex);
// The frame less its two check sequence bytes.
Frame WithoutFcs(const Frame& f);
// Unnumbered and supervisory codes as tshark shows them: the modifier bits
// shifted down.
std::string Modifier(unsigned control);
