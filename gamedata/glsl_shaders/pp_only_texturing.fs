// Program 49: a plain copy of the texture on unit 0. The sampler is named depth_map because
// that is the uniform the renderer sets for this pass (the main picture without glow, and the
// blurred ambient occlusion blended over the scene); it holds a colour texture here.
uniform sampler2D depth_map;

varying vec2 v_texcoord;

void main()
{
  gl_FragColor = texture2D(depth_map, v_texcoord);
}
