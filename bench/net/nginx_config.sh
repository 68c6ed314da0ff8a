# Sourced by the net benchmarks: write_nginx_config WORK SERVER writes WORK/nginx.conf for one
# worker that keeps its pid, log and temporary files in WORK, with SERVER (the http block's own
# lines: zones and server blocks) added to its http block.
write_nginx_config() {
    local work=$1 server=$2
    cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
$server
}
CONF
}
