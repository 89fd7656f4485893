// EGL and GLES 2, opened at the first call into them (platform/LazyLibrary.h): the programs are
// not linked with them, so a command that draws nothing (most of kelvora's) does not load them
// and libGLdispatch behind them. This file defines the EGL and GL functions the renderer, the
// capture overlay, their tests and benches call, each forwarding to the library's own; a
// function used for the first time is added here (the link fails until it is). Extensions are
// reached through eglGetProcAddress, as before.
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include "platform/LazyLibrary.h"

namespace {

// Names the libraries by their versioned sonames. The accessors libegl() and libgles() are what
// each forwarder below passes as its first argument, so EGL functions go through the EGL library
// and GL functions through the GLES one.
KV_LAZY_LIBRARY(libegl, "libEGL.so.1")
KV_LAZY_LIBRARY(libgles, "libGLESv2.so.2")

}  // namespace

extern "C" {

// Each entry gives the library, the return type, the function's name, its parameter list, and the
// same parameters as passed on, in order. The two lists must agree, or the call reaches the
// library with arguments shifted or missing. The definitions sit in extern "C" so they carry the
// unmangled names the EGL and GL headers declare, which lets callers link against this file
// instead of the libraries. eglGetProcAddress is forwarded like the rest, so an extension pointer
// it returns comes from the library opened here.
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglBindAPI, (EGLenum api), (api))
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglChooseConfig,
                (EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs, EGLint config_size,
                 EGLint* num_config),
                (dpy, attrib_list, configs, config_size, num_config))
KV_LAZY_FORWARD(libegl(), EGLContext, eglCreateContext,
                (EGLDisplay dpy, EGLConfig config, EGLContext share_context,
                 const EGLint* attrib_list),
                (dpy, config, share_context, attrib_list))
KV_LAZY_FORWARD(libegl(), EGLSurface, eglCreatePbufferSurface,
                (EGLDisplay dpy, EGLConfig config, const EGLint* attrib_list),
                (dpy, config, attrib_list))
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglDestroyContext, (EGLDisplay dpy, EGLContext ctx),
                (dpy, ctx))
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglDestroySurface, (EGLDisplay dpy, EGLSurface surface),
                (dpy, surface))
KV_LAZY_FORWARD(libegl(), EGLDisplay, eglGetDisplay, (EGLNativeDisplayType display_id),
                (display_id))
KV_LAZY_FORWARD(libegl(), EGLint, eglGetError, (), ())
KV_LAZY_FORWARD(libegl(), __eglMustCastToProperFunctionPointerType, eglGetProcAddress,
                (const char* procname), (procname))
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglInitialize, (EGLDisplay dpy, EGLint* major, EGLint* minor),
                (dpy, major, minor))
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglMakeCurrent,
                (EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx),
                (dpy, draw, read, ctx))
KV_LAZY_FORWARD(libegl(), const char*, eglQueryString, (EGLDisplay dpy, EGLint name), (dpy, name))
KV_LAZY_FORWARD(libegl(), EGLBoolean, eglTerminate, (EGLDisplay dpy), (dpy))

KV_LAZY_FORWARD(libgles(), void, glActiveTexture, (GLenum texture), (texture))
KV_LAZY_FORWARD(libgles(), void, glAttachShader, (GLuint program, GLuint shader), (program, shader))
KV_LAZY_FORWARD(libgles(), void, glBindAttribLocation,
                (GLuint program, GLuint index, const GLchar* name), (program, index, name))
KV_LAZY_FORWARD(libgles(), void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer))
KV_LAZY_FORWARD(libgles(), void, glBindFramebuffer, (GLenum target, GLuint framebuffer),
                (target, framebuffer))
KV_LAZY_FORWARD(libgles(), void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
KV_LAZY_FORWARD(libgles(), void, glBlendFuncSeparate,
                (GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorAlpha, GLenum dfactorAlpha),
                (sfactorRGB, dfactorRGB, sfactorAlpha, dfactorAlpha))
KV_LAZY_FORWARD(libgles(), void, glBufferData,
                (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
                (target, size, data, usage))
KV_LAZY_FORWARD(libgles(), GLenum, glCheckFramebufferStatus, (GLenum target), (target))
KV_LAZY_FORWARD(libgles(), void, glClear, (GLbitfield mask), (mask))
KV_LAZY_FORWARD(libgles(), void, glClearColor,
                (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha),
                (red, green, blue, alpha))
KV_LAZY_FORWARD(libgles(), void, glCompileShader, (GLuint shader), (shader))
KV_LAZY_FORWARD(libgles(), GLuint, glCreateProgram, (), ())
KV_LAZY_FORWARD(libgles(), GLuint, glCreateShader, (GLenum type), (type))
KV_LAZY_FORWARD(libgles(), void, glCullFace, (GLenum mode), (mode))
KV_LAZY_FORWARD(libgles(), void, glDeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))
KV_LAZY_FORWARD(libgles(), void, glDeleteFramebuffers, (GLsizei n, const GLuint* framebuffers),
                (n, framebuffers))
KV_LAZY_FORWARD(libgles(), void, glDeleteProgram, (GLuint program), (program))
KV_LAZY_FORWARD(libgles(), void, glDeleteShader, (GLuint shader), (shader))
KV_LAZY_FORWARD(libgles(), void, glDeleteTextures, (GLsizei n, const GLuint* textures),
                (n, textures))
KV_LAZY_FORWARD(libgles(), void, glDisable, (GLenum cap), (cap))
KV_LAZY_FORWARD(libgles(), void, glDisableVertexAttribArray, (GLuint index), (index))
KV_LAZY_FORWARD(libgles(), void, glDrawArrays, (GLenum mode, GLint first, GLsizei count),
                (mode, first, count))
KV_LAZY_FORWARD(libgles(), void, glDrawElements,
                (GLenum mode, GLsizei count, GLenum type, const void* indices),
                (mode, count, type, indices))
KV_LAZY_FORWARD(libgles(), void, glEnable, (GLenum cap), (cap))
KV_LAZY_FORWARD(libgles(), void, glEnableVertexAttribArray, (GLuint index), (index))
KV_LAZY_FORWARD(libgles(), void, glFinish, (), ())
KV_LAZY_FORWARD(libgles(), void, glFramebufferTexture2D,
                (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
                (target, attachment, textarget, texture, level))
KV_LAZY_FORWARD(libgles(), void, glGenBuffers, (GLsizei n, GLuint* buffers), (n, buffers))
KV_LAZY_FORWARD(libgles(), void, glGenFramebuffers, (GLsizei n, GLuint* framebuffers),
                (n, framebuffers))
KV_LAZY_FORWARD(libgles(), void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
KV_LAZY_FORWARD(libgles(), void, glGenerateMipmap, (GLenum target), (target))
KV_LAZY_FORWARD(libgles(), GLint, glGetAttribLocation, (GLuint program, const GLchar* name),
                (program, name))
KV_LAZY_FORWARD(libgles(), GLenum, glGetError, (), ())
KV_LAZY_FORWARD(libgles(), void, glGetIntegerv, (GLenum pname, GLint* data), (pname, data))
KV_LAZY_FORWARD(libgles(), void, glGetProgramiv, (GLuint program, GLenum pname, GLint* params),
                (program, pname, params))
KV_LAZY_FORWARD(libgles(), void, glGetShaderInfoLog,
                (GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* infoLog),
                (shader, bufSize, length, infoLog))
KV_LAZY_FORWARD(libgles(), void, glGetShaderiv, (GLuint shader, GLenum pname, GLint* params),
                (shader, pname, params))
KV_LAZY_FORWARD(libgles(), const GLubyte*, glGetString, (GLenum name), (name))
KV_LAZY_FORWARD(libgles(), GLint, glGetUniformLocation, (GLuint program, const GLchar* name),
                (program, name))
KV_LAZY_FORWARD(libgles(), void, glHint, (GLenum target, GLenum mode), (target, mode))
KV_LAZY_FORWARD(libgles(), void, glLinkProgram, (GLuint program), (program))
KV_LAZY_FORWARD(libgles(), void, glPixelStorei, (GLenum pname, GLint param), (pname, param))
KV_LAZY_FORWARD(libgles(), void, glReadPixels,
                (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                 void* pixels),
                (x, y, width, height, format, type, pixels))
KV_LAZY_FORWARD(libgles(), void, glShaderSource,
                (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),
                (shader, count, string, length))
KV_LAZY_FORWARD(libgles(), void, glTexImage2D,
                (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                 GLint border, GLenum format, GLenum type, const void* pixels),
                (target, level, internalformat, width, height, border, format, type, pixels))
KV_LAZY_FORWARD(libgles(), void, glTexParameteri, (GLenum target, GLenum pname, GLint param),
                (target, pname, param))
KV_LAZY_FORWARD(libgles(), void, glUniform1f, (GLint location, GLfloat v0), (location, v0))
KV_LAZY_FORWARD(libgles(), void, glUniform1i, (GLint location, GLint v0), (location, v0))
KV_LAZY_FORWARD(libgles(), void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1),
                (location, v0, v1))
KV_LAZY_FORWARD(libgles(), void, glUniform4f,
                (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3),
                (location, v0, v1, v2, v3))
KV_LAZY_FORWARD(libgles(), void, glUniformMatrix3fv,
                (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
                (location, count, transpose, value))
KV_LAZY_FORWARD(libgles(), void, glUniformMatrix4fv,
                (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
                (location, count, transpose, value))
KV_LAZY_FORWARD(libgles(), void, glUseProgram, (GLuint program), (program))
KV_LAZY_FORWARD(libgles(), void, glVertexAttribPointer,
                (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                 const void* pointer),
                (index, size, type, normalized, stride, pointer))
KV_LAZY_FORWARD(libgles(), void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height),
                (x, y, width, height))

}  // extern "C"
