// A stand-in for DUKIntegrator in tests: called as the real tool is
// (-p A4200 <signed file> <answer file>), it checks that the input is a CMS
// signed-data file, writes "OK" to the answer file and a one-page PDF named
// after the input with ".pdf" appended.
//
// A file "standin_mode" beside the jar switches it, so a test can change its
// behaviour without restarting the program that runs it:
//   error     answer with an error text (the PDF is not written)
//   exit1     exit with code 1 after writing "OK"
//   noanswer  exit 0 and write nothing
//   sleep     sleep ten minutes
//   okcrlf    answer "ok" followed by a line break
//   acroform  the PDF already carries an AcroForm with a text field
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

public class StandinDukIntegrator {
  // The DER encoding of the OID 1.2.840.113549.1.7.2 (signedData).
  private static final byte[] SIGNED_DATA = {0x06, 0x09, 0x2A, (byte) 0x86, 0x48, (byte) 0x86, (byte) 0xF7, 0x0D,
                                             0x01, 0x07, 0x02};

  public static void main(String[] args) throws Exception {
    if (args.length != 4 || !args[0].equals("-p") || !args[1].equals("A4200")) {
      System.err.println("usage: -p A4200 <file.p7b> <answer.txt>");
      System.exit(2);
    }
    Path input = Path.of(args[2]);
    Path answer = Path.of(args[3]);
    String mode = readMode();
    switch (mode) {
      case "sleep":
        Thread.sleep(600_000);
        return;
      case "noanswer":
        return;
      case "error":
        write(answer, "Eroare validare: fisierul nu respecta schema A4200\r\nlinia 3");
        return;
      default:
        break;
    }
    if (!isSignedData(input)) {
      write(answer, "Fisierul " + input.getFileName() + " nu este semnat (CMS signed-data)");
      return;
    }
    Files.write(Path.of(args[2] + ".pdf"), onePagePdf(mode.equals("acroform")));
    write(answer, mode.equals("okcrlf") ? "ok\r\n" : "OK");
    if (mode.equals("exit1")) System.exit(1);
  }

  private static String readMode() throws Exception {
    File jar = new File(StandinDukIntegrator.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    Path switchFile = jar.toPath().resolveSibling("standin_mode");
    if (!Files.exists(switchFile)) return "";
    return new String(Files.readAllBytes(switchFile), StandardCharsets.UTF_8).trim();
  }

  private static void write(Path path, String text) throws Exception {
    Files.write(path, text.getBytes(StandardCharsets.UTF_8));
  }

  // A DER SEQUENCE whose content begins with the signedData content type.
  private static boolean isSignedData(Path input) throws Exception {
    if (!Files.isRegularFile(input)) return false;
    byte[] data = Files.readAllBytes(input);
    if (data.length < 2 || data[0] != 0x30) return false;
    int at = 2;
    if ((data[1] & 0x80) != 0) at += data[1] & 0x7F;
    if (at + SIGNED_DATA.length > data.length) return false;
    for (int i = 0; i < SIGNED_DATA.length; i++) {
      if (data[at + i] != SIGNED_DATA[i]) return false;
    }
    return true;
  }

  private static byte[] onePagePdf(boolean withForm) {
    String content = "BT /F1 18 Tf 72 760 Td (Declaratie A4200) Tj ET";
    List<String> objects = new ArrayList<>();
    objects.add("<< /Type /Catalog /Pages 2 0 R" + (withForm ? " /AcroForm << /Fields [6 0 R] >>" : "") + " >>");
    objects.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    objects.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
                + " /Resources << /Font << /F1 5 0 R >> >>" + (withForm ? " /Annots [6 0 R]" : "") + " >>");
    objects.add("<< /Length " + content.length() + " >>\nstream\n" + content + "\nendstream");
    objects.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    if (withForm) {
      objects.add("<< /FT /Tx /T (Cod fiscal) /Type /Annot /Subtype /Widget /Rect [72 700 272 720] /P 3 0 R >>");
    }
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    StringBuilder pdf = new StringBuilder("%PDF-1.4\n");
    List<Integer> offsets = new ArrayList<>();
    for (int i = 0; i < objects.size(); i++) {
      offsets.add(pdf.length());
      pdf.append(i + 1).append(" 0 obj\n").append(objects.get(i)).append("\nendobj\n");
    }
    int xref = pdf.length();
    pdf.append("xref\n0 ").append(objects.size() + 1).append("\n0000000000 65535 f \n");
    for (int offset : offsets) pdf.append(String.format("%010d 00000 n \n", offset));
    pdf.append("trailer\n<< /Size ").append(objects.size() + 1).append(" /Root 1 0 R >>\nstartxref\n")
        .append(xref).append("\n%%EOF\n");
    byte[] bytes = pdf.toString().getBytes(StandardCharsets.ISO_8859_1);
    out.write(bytes, 0, bytes.length);
    return out.toByteArray();
  }
}
