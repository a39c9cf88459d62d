// The analyzer's texts for a program without its windows: the resource
// library GT4Scope loads (ORBS<language>.dll, else ORBSenu.dll, else this
// build's), installed as the engine's text sources, so that the engine's
// errors are said in the words the analyzer uses for them.
#pragma once

namespace orb::analyzer {

// True once the texts are installed; false (nothing installed, nothing
// shown) when no resource library can be loaded.
bool UseAnalyzerTexts();

}  // namespace orb::analyzer
