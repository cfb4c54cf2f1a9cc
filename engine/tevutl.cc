// libtevutl.so is made of the engine's module libraries, linked in whole (engine/CMakeLists.txt); this
// translation unit only gives the shared-library target a source of its own.
