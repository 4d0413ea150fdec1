// Attribute 4's colour plus the uniform "color", which stays zero unless a caller sets it
// (a caller that draws with the uniform sets attribute 4 to zero, and puts "color" back).
uniform vec4 color;

varying vec4 v_color;

void main()
{
  gl_FragColor = v_color + color;
}
