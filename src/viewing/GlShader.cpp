/*
 * Builds GLSL ES programs in the current GL context. compileShader compiles one stage and, on
 * failure, logs the compiler's message and returns 0. linkProgram compiles both stages through it,
 * links them and returns the program or 0. Callers test for 0; nothing is thrown.
 */
#include "viewing/GlShader.h"

#include "platform/Log.h"

namespace kv::viewing {

GLuint compileShader(GLenum type, const char* source, const char* what) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    LOG(ERROR) << what << ": shader does not compile: " << log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint linkProgram(const char* vertexSource, const char* fragmentSource, const char* what) {
  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, what);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, what);
  // If either stage fails, the build ends here; the stage that did compile is deleted first, so no
  // shader object is left behind.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);  // marked: they go with the program
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    LOG(ERROR) << what << ": shader program does not link";
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace kv::viewing
