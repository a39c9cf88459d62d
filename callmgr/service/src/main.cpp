// CVNTRUNK.EXE, the call manager service.
#include "cvntrunk/frame.h"

int main(int argc, char** argv) { return cvntrunk::TrunkMain(argc, argv); }
