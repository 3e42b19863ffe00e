# Renders every case of a conformance table with the reference Liquid
# library: ruby reference_render.rb CASES.json RESULTS.json
# Each result is {"ok": true, "output": "..."} or {"ok": false, "error": "..."}.
require 'json'
require 'liquid'

cases = JSON.parse(File.read(ARGV[0]))
results = cases.map do |c|
  begin
    template = Liquid::Template.parse(c['template'], error_mode: :strict, line_numbers: true)
    output = template.render!(c['context'] || {}, strict_filters: true)
    { 'ok' => true, 'output' => output }
  rescue StandardError => e
    { 'ok' => false, 'error' => "#{e.class}: #{e.message}" }
  end
end
File.write(ARGV[1], JSON.generate(results))
