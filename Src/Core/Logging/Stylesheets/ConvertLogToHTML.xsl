<?xml version="1.0" encoding="UTF-8"?>
<!--
  Renders a run-log export (root element qx6log) as one HTML page with a flat
  table: one row per action, grouped under the action list it ran in.

  Parameters ("1" on, anything else off):
    ErrorsOnly, IncludeOutput, IncludeActionRunTime, IncludeActionStartTime,
    IncludeActionEndTime, IncludeActionType, IncludeHeading, IncludeSummary,
    LineNumbers, IncludeSearch; Theme = "Dark" or "Light" (Light when absent);
    Title = the page title (the project name when absent).
  Message texts are written as text, never as markup.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

  <xsl:param name="ErrorsOnly" select="'0'"/>
  <xsl:param name="IncludeOutput" select="'1'"/>
  <xsl:param name="IncludeActionRunTime" select="'0'"/>
  <xsl:param name="IncludeActionStartTime" select="'0'"/>
  <xsl:param name="IncludeActionEndTime" select="'0'"/>
  <xsl:param name="IncludeActionType" select="'0'"/>
  <xsl:param name="IncludeHeading" select="'1'"/>
  <xsl:param name="IncludeSummary" select="'1'"/>
  <xsl:param name="LineNumbers" select="'0'"/>
  <xsl:param name="IncludeSearch" select="'0'"/>
  <xsl:param name="Theme" select="'Light'"/>
  <xsl:param name="Title" select="''"/>

  <xsl:include href="ConvertLogToHTMLCommon.xsl"/>

  <xsl:template match="/qx6log">
    <html>
      <xsl:call-template name="page-head"/>
      <body>
        <xsl:call-template name="page-top"/>
        <table class="log">
          <thead>
            <tr>
              <xsl:if test="$LineNumbers = '1'"><th>#</th></xsl:if>
              <th>Action</th>
              <xsl:if test="$IncludeActionType = '1'"><th>Type</th></xsl:if>
              <xsl:if test="$IncludeActionStartTime = '1'"><th>Start</th></xsl:if>
              <xsl:if test="$IncludeActionEndTime = '1'"><th>End</th></xsl:if>
              <xsl:if test="$IncludeActionRunTime = '1'"><th>Run time</th></xsl:if>
              <th>Status</th>
            </tr>
          </thead>
          <tbody>
            <xsl:for-each select="descendant::actionlist | descendant::action">
              <xsl:choose>
                <xsl:when test="self::actionlist">
                  <tr class="list">
                    <td colspan="7">
                      <xsl:text>Action List : </xsl:text>
                      <xsl:value-of select="@name"/>
                    </td>
                  </tr>
                </xsl:when>
                <xsl:when test="$ErrorsOnly != '1' or @status = '6' or @status = '7'">
                  <xsl:call-template name="action-row"/>
                </xsl:when>
              </xsl:choose>
            </xsl:for-each>
          </tbody>
        </table>
        <xsl:call-template name="search-script"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="action-row">
    <tr class="action {@statusText}" data-status="{@status}">
      <xsl:if test="$LineNumbers = '1'">
        <td class="line"><xsl:number level="any" count="action"/></td>
      </xsl:if>
      <td class="name">
        <xsl:value-of select="@name"/>
        <xsl:if test="$IncludeOutput = '1' and (message | messagegroup)">
          <div class="output"><xsl:apply-templates select="message | messagegroup"/></div>
        </xsl:if>
      </td>
      <xsl:if test="$IncludeActionType = '1'"><td><xsl:value-of select="@actiontype"/></td></xsl:if>
      <xsl:if test="$IncludeActionStartTime = '1'">
        <td><xsl:call-template name="date"><xsl:with-param name="v" select="@starttime"/></xsl:call-template></td>
      </xsl:if>
      <xsl:if test="$IncludeActionEndTime = '1'">
        <td><xsl:call-template name="date"><xsl:with-param name="v" select="@endtime"/></xsl:call-template></td>
      </xsl:if>
      <xsl:if test="$IncludeActionRunTime = '1'">
        <td><xsl:call-template name="span"><xsl:with-param name="v" select="@runtime"/></xsl:call-template></td>
      </xsl:if>
      <td class="status"><xsl:value-of select="@statusText"/></td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
