/* A library of a plug-in's own, installed beside it: the plug-in finds it
 * through its run path $ORIGIN. It gives the plug-in its shader. */
const char* tavBesideShader(void);

#ifdef BESIDE_EMPTY
/* The same name, without what the plug-in needs of it. */
int tavBesideNothing(void);
int tavBesideNothing(void) {
    return 0;
}
#else
const char* tavBesideShader(void) {
    return "precision mediump float;\n"
           "varying vec2 v_texcoord;\n"
           "void main() {\n"
           "    gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0);\n"
           "}\n";
}
#endif
