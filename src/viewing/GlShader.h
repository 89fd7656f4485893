// compileShader / linkProgram: GLSL ES shaders and programs built in the current GLES2 context,
// for the parts that draw with programs of their own (the panorama viewer, the capture overlay,
// the post-capture viewer).
// Called on the thread whose GL context is current.
#pragma once

#include <GLES2/gl2.h>

namespace kv::viewing {

// The compiled shader, or 0 when it does not compile (the compiler's log is logged, prefixed with
// `what`, and the shader deleted).
GLuint compileShader(GLenum type, const char* source, const char* what);

// The linked program of a vertex and a fragment shader, or 0 when either does not compile or the
// program does not link (logged, prefixed with `what`). The shaders are released with it.
GLuint linkProgram(const char* vertexSource, const char* fragmentSource, const char* what);

}  // namespace kv::viewing
