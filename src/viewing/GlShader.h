// compileShader: one GLSL ES shader compiled in the current GLES2 context, for the parts that
// draw with programs of their own (the panorama viewer, the capture overlay).
// Called on the thread whose GL context is current.
#pragma once

#include <GLES2/gl2.h>

namespace kv::viewing {

// The compiled shader, or 0 when it does not compile (the compiler's log is logged, prefixed with
// `what`, and the shader deleted).
GLuint compileShader(GLenum type, const char* source, const char* what);

}  // namespace kv::viewing
