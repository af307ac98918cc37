// An SSL 3.0 test server for the SSL client's tests, run as
//   java -Djava.security.properties=security.properties Ssl3Server.java NAME=KEYSTORE[:SUITE,...] ...
// Each NAME listens on 127.0.0.1 (any free port) with the PKCS #12 key store (password
// "secret"), protocol SSLv3 only and the given suites (default: both RC4 suites). It prints
// "listening NAME PORT" for each, then "ready"; per connection "session NAME SUITE PROTOCOL"
// after the handshake or "failed NAME MESSAGE". After the handshake it echoes what it reads,
// except two commands, each arriving as one piece: "SEND n" answers n bytes (byte i is
// i mod 251) in one write, "CLOSE" closes the connection with a close notify. The server
// ends when its standard input closes.
//
// Proxy mode, NAME=KEYSTORE[:SUITE,...]@PORT>BACKEND: listens on PORT (0: any free port) and,
// after the SSL 3.0 handshake, pipes both ways between the session and a plain connection to
// 127.0.0.1:BACKEND until one side closes. A failed handshake opens no back-end connection.

import java.io.FileInputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLServerSocket;
import javax.net.ssl.SSLSocket;

public class Ssl3Server {
  private static final char[] PASSWORD = "secret".toCharArray();

  private static synchronized void say(String line) {
    System.out.println(line);
    System.out.flush();
  }

  private static SSLServerSocket listen(String keyStore, String[] suites, int port)
      throws Exception {
    KeyStore store = KeyStore.getInstance("PKCS12");
    try (FileInputStream in = new FileInputStream(keyStore)) {
      store.load(in, PASSWORD);
    }
    KeyManagerFactory keys = KeyManagerFactory.getInstance("SunX509");
    keys.init(store, PASSWORD);
    SSLContext context = SSLContext.getInstance("SSLv3");
    context.init(keys.getKeyManagers(), null, null);
    SSLServerSocket server = (SSLServerSocket) context.getServerSocketFactory()
        .createServerSocket(port, 16, InetAddress.getLoopbackAddress());
    server.setEnabledProtocols(new String[] {"SSLv3"});
    server.setEnabledCipherSuites(suites);
    return server;
  }

  private static void serve(String name, SSLSocket socket) {
    try (SSLSocket s = socket) {
      try {
        s.startHandshake();
      } catch (Exception e) {
        say("failed " + name + " " + e.getMessage());
        return;
      }
      say("session " + name + " " + s.getSession().getCipherSuite() + " " + s.getSession().getProtocol());
      InputStream in = s.getInputStream();
      OutputStream out = s.getOutputStream();
      byte[] buffer = new byte[65536];
      int n;
      while ((n = in.read(buffer)) > 0) {
        String text = new String(buffer, 0, Math.min(n, 16), StandardCharsets.US_ASCII);
        if (text.startsWith("SEND ")) {
          int count = Integer.parseInt(new String(buffer, 5, n - 5, StandardCharsets.US_ASCII).trim());
          byte[] data = new byte[count];
          for (int i = 0; i < count; i++) {
            data[i] = (byte) (i % 251);
          }
          out.write(data);
        } else if (text.startsWith("CLOSE")) {
          break;
        } else {
          out.write(buffer, 0, n);
        }
        out.flush();
      }
    } catch (Exception e) {
      say("closed " + name + " " + e.getMessage());
    }
  }

  // Copies until the source ends, then closes the other direction's output so that the
  // closing side is seen on both.
  private static void pump(InputStream in, OutputStream out, Socket a, Socket b) {
    byte[] buffer = new byte[16384];
    try {
      int n;
      while ((n = in.read(buffer)) > 0) {
        out.write(buffer, 0, n);
        out.flush();
      }
    } catch (Exception e) {
      // either side went away
    }
    try {
      a.close();
    } catch (Exception e) {
      // already closed
    }
    try {
      b.close();
    } catch (Exception e) {
      // already closed
    }
  }

  private static void proxy(String name, SSLSocket socket, int backend) {
    try {
      socket.startHandshake();
    } catch (Exception e) {
      say("failed " + name + " " + e.getMessage());
      try {
        socket.close();
      } catch (Exception ignored) {
        // nothing to close
      }
      return;
    }
    say("session " + name + " " + socket.getSession().getCipherSuite() + " "
        + socket.getSession().getProtocol());
    try {
      Socket plain = new Socket(InetAddress.getLoopbackAddress(), backend);
      plain.setTcpNoDelay(true);
      Thread back = new Thread(() -> {
        try {
          pump(plain.getInputStream(), socket.getOutputStream(), plain, socket);
        } catch (Exception e) {
          // closed
        }
      });
      back.setDaemon(true);
      back.start();
      pump(socket.getInputStream(), plain.getOutputStream(), socket, plain);
    } catch (Exception e) {
      say("closed " + name + " " + e.getMessage());
      try {
        socket.close();
      } catch (Exception ignored) {
        // nothing to close
      }
    }
  }

  public static void main(String[] args) throws Exception {
    for (String arg : args) {
      String name = arg.substring(0, arg.indexOf('='));
      String rest = arg.substring(arg.indexOf('=') + 1);
      int port = 0;
      int backend = -1;
      int at = rest.lastIndexOf('@');
      if (at >= 0 && rest.indexOf('>', at) > at) {
        port = Integer.parseInt(rest.substring(at + 1, rest.indexOf('>', at)));
        backend = Integer.parseInt(rest.substring(rest.indexOf('>', at) + 1));
        rest = rest.substring(0, at);
      }
      final int target = backend;
      String[] spec = rest.split(":");
      String[] suites = spec.length > 1 ? spec[1].split(",")
          : new String[] {"SSL_RSA_WITH_RC4_128_SHA", "SSL_RSA_WITH_RC4_128_MD5"};
      SSLServerSocket server = listen(spec[0], suites, port);
      Thread acceptor = new Thread(() -> {
        while (true) {
          try {
            SSLSocket socket = (SSLSocket) server.accept();
            Thread worker = new Thread(() -> {
              if (target >= 0) {
                proxy(name, socket, target);
              } else {
                serve(name, socket);
              }
            });
            worker.setDaemon(true);
            worker.start();
          } catch (Exception e) {
            return;
          }
        }
      });
      acceptor.setDaemon(true);
      acceptor.start();
      say("listening " + name + " " + server.getLocalPort());
    }
    say("ready");
    while (System.in.read() >= 0) {
    }
    System.exit(0);
  }
}
