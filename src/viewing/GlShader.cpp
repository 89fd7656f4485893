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

}  // namespace kv::viewing
