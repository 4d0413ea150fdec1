// Lines and billboards: the layer texture times the vertex colour (both premultiplied), then
// exposure (hdr_params.x) and the extended Reinhard curve with white point hdr_params.y, the
// same curve as the mesh shaders (ToneMapHdr). hdr_params = (1, 1) leaves the colour as it is.
uniform sampler2D color_map;
uniform vec2 hdr_params;

varying vec2 v_texcoord;
varying vec4 v_color;

void main()
{
  vec4 c = texture2D(color_map, v_texcoord) * v_color;
  gl_FragColor = vec4(ToneMapHdr(c.rgb, hdr_params), c.a);
}
