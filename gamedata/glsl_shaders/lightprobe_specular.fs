// Environment analysis (program 519): the sample's radiance (looked up in lightprobe_specular.vs)
// as linear RGB for the brightness buckets, alpha 1.
varying vec3 v_radiance;

void main()
{
  gl_FragColor = vec4(v_radiance, 1.0);
}
