// Lines and billboards: the layer texture times the vertex colour (both premultiplied), then
// exposure (hdr_params.x) and the extended Reinhard curve with white point hdr_params.y.
// hdr_params = (1, 1) leaves the colour as it is.
uniform sampler2D color_map;
uniform vec2 hdr_params;

varying vec2 v_texcoord;
varying vec4 v_color;

void main()
{
  vec4 c = texture2D(color_map, v_texcoord) * v_color;
  vec3 x = max(c.rgb * hdr_params.x, 0.0);
  float white2 = max(hdr_params.y * hdr_params.y, 0.000001);
  x = x * (1.0 + x / white2) / (1.0 + x);
  gl_FragColor = vec4(x, c.a);
}
